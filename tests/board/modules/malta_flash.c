// SPDX-License-Identifier: GPL-2.0
/*
 * The board file a router's kernel carries for its parallel NOR, for qemu's
 * malta: a "physmap-flash" platform device for the 4 MiB Intel-command-set
 * CFI chip at 0x1e000000 (32-bit bank), with its partitions. Debian's malta
 * kernel has physmap but neither its device-tree binding nor the mtdparts=
 * parser, so without this nothing binds the chip.
 *
 * parts: the partition table, mtdparts style: comma-separated
 * SIZE[@OFFSET](NAME)[ro]; SIZE and OFFSET as memparse reads them (0x10000,
 * 64k); no OFFSET: right after the previous partition. "ro" clears
 * MTD_WRITEABLE, as a router's read-only boot loader partition. Empty: the
 * whole chip as one device.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mtd/physmap.h>
#include <linux/platform_device.h>
#include <linux/string.h>

#define FLASH_BASE 0x1e000000
#define FLASH_SIZE 0x400000
#define FLASH_WIDTH 4
#define MAX_PARTS 16

static char *parts = "";
module_param(parts, charp, 0444);
MODULE_PARM_DESC(parts, "SIZE[@OFFSET](NAME)[ro],...");

static char names[512];
static struct mtd_partition table[MAX_PARTS];
/* The partition table alone decides: no RedBoot or other parser scans the chip. */
static const char *const no_parsers[] = { NULL };
static struct platform_device *flash;

static int parse_parts(char *s)
{
	int n = 0;
	u64 next = 0;

	while (*s) {
		struct mtd_partition *p;
		char *end;

		if (n == MAX_PARTS)
			return -E2BIG;
		p = &table[n];
		p->size = memparse(s, &end);
		p->offset = next;
		if (*end == '@')
			p->offset = memparse(end + 1, &end);
		if (end == s || *end != '(')
			return -EINVAL;
		p->name = end + 1;
		end = strchr(end + 1, ')');
		if (!end)
			return -EINVAL;
		*end++ = '\0';
		if (strncmp(end, "ro", 2) == 0) {
			p->mask_flags = MTD_WRITEABLE;
			end += 2;
		}
		if (*end == ',')
			end++;
		else if (*end)
			return -EINVAL;
		next = p->offset + p->size;
		s = end;
		n++;
	}
	return n;
}

static int __init malta_flash_init(void)
{
	struct resource res = DEFINE_RES_MEM(FLASH_BASE, FLASH_SIZE);
	struct physmap_flash_data data = {
		.width = FLASH_WIDTH,
		.part_probe_types = no_parsers,
	};
	int n;

	if (strscpy(names, parts, sizeof(names)) < 0)
		return -E2BIG;
	n = parse_parts(names);
	if (n < 0) {
		pr_err("malta_flash: bad parts \"%s\"\n", parts);
		return n;
	}
	data.parts = table;
	data.nr_parts = n;
	flash = platform_device_register_resndata(NULL, "physmap-flash", 0, &res, 1,
						  &data, sizeof(data));
	return PTR_ERR_OR_ZERO(flash);
}

static void __exit malta_flash_exit(void)
{
	platform_device_unregister(flash);
}

module_init(malta_flash_init);
module_exit(malta_flash_exit);
MODULE_DESCRIPTION("The malta board's CFI flash as a physmap-flash device with partitions");
MODULE_LICENSE("GPL");
